# The flow file beside the CSV file: "PIEH", 8 and 8, then every pixel unknown (1e10 is 0x501502f9).
[ "$(ls)" = "$(printf '%s\n' tiny.0 tiny.1 tiny.1.flo tiny.vectors.csv videorc.t)" ]
cmp tiny.1.flo <(printf 'PIEH\010\0\0\0\010\0\0\0'; for i in $(seq 128); do printf '\371\002\025\120'; done)
