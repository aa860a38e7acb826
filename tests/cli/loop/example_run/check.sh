# blockmotion writes no file: the work folder holds what the case put there.
[ "$(ls -A)" = "$(printf '%s\n' frames videorc.example)" ]
[ "$(ls -A frames)" = "$(printf 'walk.%03d\n' 0 1 2 3 4 5 6 7 8 9)" ]
