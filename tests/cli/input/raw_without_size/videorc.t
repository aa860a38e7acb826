input walk.yuv
destination out/
output mv
to 1
width 8
block 4
range 2
