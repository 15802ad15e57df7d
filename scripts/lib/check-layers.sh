#!/bin/bash
# Fails when a file of a lower layer includes a header of a higher one. The layers, from
# the floor up: platform, readers, backend, setup; the tests stand above them all. A file
# may include headers of its own layer and of those below it. The build refuses such an
# include too (cmake/layers.cmake); this check names every one at once, in a second,
# before anything is built. Prints "file:line:#include ..." for each and exits 1.
set -u
cd "$(dirname "$0")/../.."

layers=(platform readers backend setup tests)
bad=0
for ((low = 0; low < ${#layers[@]} - 1; low++)); do
  above=$(IFS='|'; echo "${layers[*]:low+1}")
  hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($above)/" "${layers[low]}" \
    --include='*.h' --include='*.cpp' --include='*.in')
  if [ -n "$hits" ]; then
    echo "${layers[low]}/ includes a header of a layer above it:"
    echo "$hits"
    bad=1
  fi
done
[ $bad -eq 0 ] && echo "layers: no upward include"
exit $bad
