# Sums, per callee, the calls a callgrind file records (bench/instructions
# compares the R API calls of the peers with the bridge's). Names are given
# once, as "(id) name", in fn= or cfn= lines, and by "(id)" after that.
function named(s,   id, rest) {
  if (!match(s, /^\([0-9]+\)/)) return s
  id = substr(s, RSTART, RLENGTH); rest = substr(s, RLENGTH + 1); sub(/^ /, "", rest)
  if (rest != "") name[id] = rest
  return name[id]
}
/^fn=/ { named(substr($0, 4)); next }
/^cfn=/ { cur = named(substr($0, 5)); next }
/^calls=/ { split(substr($0, 7), a, " "); n[cur] += a[1] }
END { for (k in n) if (k ~ want) printf "%s %d\n", k, n[k] }
