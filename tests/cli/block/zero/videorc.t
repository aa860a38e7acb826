block 0
