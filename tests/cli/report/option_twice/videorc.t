width 8
