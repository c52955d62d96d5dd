// Empty until this library gets its first source; delete when it does.
