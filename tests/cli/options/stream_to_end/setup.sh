# three frames of 8 x 8 on a pipe, to its end with no note
{ printf "YUV4MPEG2 W8 H8 Cmono\n"; for t in 0 1 2; do printf "FRAME\n"; yes "frame $t" | head -c 64; done; } > stdin
