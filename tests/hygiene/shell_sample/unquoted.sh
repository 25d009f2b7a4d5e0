#!/bin/sh
# Faults ShellCheck names: an unquoted expansion, and a cd whose failure goes on to delete elsewhere.
target=$1
cd $target
rm -f ./*.log
