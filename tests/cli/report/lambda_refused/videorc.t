sequence tiny
output tiny
to 1
width 8
height 8
block 16
range 7
