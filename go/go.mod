module acctoken

go 1.19
