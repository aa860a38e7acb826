mkdir frames
yes 'frames/walk.006' | head -c 64 > 'frames/walk.006'
yes 'frames/walk.007' | head -c 64 > 'frames/walk.007'
