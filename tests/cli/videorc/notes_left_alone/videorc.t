# the walk, frames 0 and 1
sequence walk
output mv

to 1
width 8
height 8
   
block 4
range 2
To do: a larger range
with the camera on a tripod
eight frames in all
    indented notes
Frame rate 25
so 5
notes
