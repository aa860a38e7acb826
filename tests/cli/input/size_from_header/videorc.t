input walk.y4m
destination out/
output mv
to 1
type 1
block 16
range 7
