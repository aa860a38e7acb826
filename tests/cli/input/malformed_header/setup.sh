# Two blanks between tags: the byte after the first blank is not a tag.
printf 'YUV4MPEG2 W8 H8  Cmono\nFRAME\n' > walk.y4m
head -c 64 /dev/zero >> walk.y4m
