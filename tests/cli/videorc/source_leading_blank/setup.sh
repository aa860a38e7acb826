mkdir ' frames'
yes ' frames/walk.0' | head -c 64 > ' frames/walk.0'
yes ' frames/walk.1' | head -c 64 > ' frames/walk.1'