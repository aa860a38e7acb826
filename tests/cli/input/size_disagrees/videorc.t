input walk.y4m
destination out/
output mv
to 1
width 8
height 6
block 4
range 2
