// The one unit of a precompiled-header host target: the header is compiled beside it.
