# one line of 250 characters: 199 of source, then 51 of sequence
a=$(printf 'a%.0s' {1..192})
b=$(printf 'b%.0s' {1..42})
printf 'source %s%s\n' "$a" "sequence $b" > videorc.long
