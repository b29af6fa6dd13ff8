#!/bin/sh
# Fake tool: floods both streams (10,000 error lines, one endless line, 2 MiB of output)
# and fails, to show that readers keep draining and the kept error text stays bounded.
i=1
while [ $i -le 10000 ]; do
  echo "frame $i: something went sideways"
  i=$((i + 1))
done >&2
head -c 300000 /dev/zero | tr '\0' 'x' >&2
echo >&2
echo "last words of the flood" >&2
head -c 2097152 /dev/zero
exit 3
