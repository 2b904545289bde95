# Sourced by run.sh: the demo's profile store, an INI file of its own.

# select_demo_port PROFILE NAME: the window's saved port becomes NAME (the
# [Config] key COMName, by which the window selects its last port), whatever
# an earlier run left there; every other setting in the file stays.
select_demo_port() {
  local profile=$1 name=$2
  mkdir -p "$(dirname "$profile")"
  touch "$profile"
  awk -v name="$name" '
    /^\[/ { inConfig = ($0 == "[Config]") }
    inConfig && /^COMName=/ { next }
    { print }
    $0 == "[Config]" && !done { print "COMName=" name; done = 1 }
    END { if (!done) print "[Config]\nCOMName=" name }
  ' "$profile" > "$profile.new"
  mv "$profile.new" "$profile"
}
