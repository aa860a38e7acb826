# Nothing read, nothing made
[ "$(ls)" = walk.y4m ]
