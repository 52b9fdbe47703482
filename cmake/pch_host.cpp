// Nothing of its own: the libraries' precompiled header is made with this file.
