#!/bin/sh
# Stands in for the SVG renderer on a document it takes ages over: it holds
# the answer's pipe open and says nothing until it is ended.
exec 2>/dev/null
exec sleep 600
