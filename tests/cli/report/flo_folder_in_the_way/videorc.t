sequence tiny
output tiny
to 3
width 8
height 8
block 16
range 7
