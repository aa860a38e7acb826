block 12
