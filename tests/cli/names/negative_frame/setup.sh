mkdir frames
yes 'frames/walk.-06' | head -c 64 > 'frames/walk.-06'
yes 'frames/walk.-05' | head -c 64 > 'frames/walk.-05'
