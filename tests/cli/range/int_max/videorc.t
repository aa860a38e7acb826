sequence walk
to 2
width 24
height 16
block 8
range 2147483647
