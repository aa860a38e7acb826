# a UTF-8 byte-order mark before the first line, and one before the second,
# which is not at the start of the file and hides its keyword
printf '\xEF\xBB\xBFsequence walk\n\xEF\xBB\xBFoutput mv\nto 1\nwidth 8\nheight 8\nblock 4\nrange 2\n' > videorc.t
yes 'walk.0' | head -c 64 > walk.0
yes 'walk.1' | head -c 64 > walk.1
