yes 'walk.0' | head -c 64 > 'walk.0'
yes 'walk.1' | head -c 64 > 'walk.1'
yes 'walk.2' | head -c 64 > 'walk.2'
