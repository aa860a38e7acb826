block 4096
