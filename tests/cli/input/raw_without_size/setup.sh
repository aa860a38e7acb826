head -c 192 /dev/zero > walk.yuv
