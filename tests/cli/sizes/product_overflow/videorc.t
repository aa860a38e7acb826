width 65536
height 65536
block 4
