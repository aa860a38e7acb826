mkdir frames
yes 'frames/walk.999' | head -c 64 > 'frames/walk.999'
yes 'frames/walk.1000' | head -c 64 > 'frames/walk.1000'
