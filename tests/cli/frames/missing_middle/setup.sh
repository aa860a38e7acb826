mkdir frames
yes 'frames/walk.000' | head -c 64 > 'frames/walk.000'
yes 'frames/walk.002' | head -c 64 > 'frames/walk.002'
