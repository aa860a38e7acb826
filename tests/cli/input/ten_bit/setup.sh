# As ffmpeg writes a 10-bit 4:2:0 stream: two bytes a sample.
printf 'YUV4MPEG2 W8 H8 F25:1 Ip A1:1 C420p10 XYSCSS=420P10\nFRAME\n' > walk.y4m
head -c 192 /dev/zero >> walk.y4m
