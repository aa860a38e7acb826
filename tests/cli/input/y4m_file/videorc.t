input walk.y4m
destination out/
output mv
from 2
to 4
type 1
block 4
range 2
