width=352
height   288
range352
