sequence walk
to 2
width 8
height 8
block 2048
range 2
