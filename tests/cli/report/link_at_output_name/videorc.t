sequence tiny
output tiny
to 2
width 8
height 8
block 16
range 7
