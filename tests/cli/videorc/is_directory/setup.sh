mkdir videorc.dir
