printf "YUV4MPEG2 W8 H8 Cmono\n" > walk.y4m
