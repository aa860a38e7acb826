block 8
block 3
