yes 'walk.0' | head -c 384 > 'walk.0'
yes 'walk.1' | head -c 384 > 'walk.1'
yes 'walk.2' | head -c 384 > 'walk.2'
