total 12
