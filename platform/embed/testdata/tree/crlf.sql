line one
line two
