mkdir frames
: > frames/walk.000
yes 'frames/walk.001' | head -c 64 > 'frames/walk.001'
