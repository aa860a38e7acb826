# Six frames of 8 x 8 pixels in 4:2:0 (two planes of 4 x 4 after the luma),
# with every kind of header tag and tags on some FRAME lines; width and
# height come from the header alone.
printf 'YUV4MPEG2 W8 H8 F25:1 Ip A1:1 C420jpeg XYSCSS=420JPEG\n' > walk.y4m
for n in 0 1 2 3 4 5; do
    if [ $n = 3 ]; then printf 'FRAME Ip XFOO=1\n'; else printf 'FRAME\n'; fi
    yes "frame $n" | head -c 64
    head -c 32 /dev/zero
done >> walk.y4m
