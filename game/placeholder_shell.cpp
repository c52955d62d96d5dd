// Empty until the shell gets its first source; delete when it does.
