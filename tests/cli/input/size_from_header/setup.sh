# Two grey frames of 8 x 8 pixels; the frame size is the header's alone, so
# the warning of a frame smaller than a block names it.
printf 'YUV4MPEG2 W8 H8 Cmono\n' > walk.y4m
for n in 0 1; do
    printf 'FRAME\n'
    yes "frame $n" | head -c 64
done >> walk.y4m
