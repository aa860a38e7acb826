# Nothing read, nothing written.
[ "$(ls)" = videorc.t ]
