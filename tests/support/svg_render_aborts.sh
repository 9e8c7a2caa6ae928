#!/bin/sh
# Stands in for the SVG renderer when its library aborts.
kill -ABRT $$
