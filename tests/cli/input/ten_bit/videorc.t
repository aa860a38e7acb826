input walk.y4m
destination out/
output mv
to 1
block 4
range 2
