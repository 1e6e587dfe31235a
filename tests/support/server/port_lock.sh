# Sourced by scripts that use port 8080: sd_port_lock_file prints the lock file of the port in this
# network namespace, the one the e2e tests' harness takes (LockPath in server_process.cpp).
#
#   . tests/support/server/port_lock.sh
#   exec 9>"$(sd_port_lock_file)"; flock 9
sd_port_lock_file() {
    local inode
    if inode=$(stat -L -c %i /proc/self/ns/net 2>/dev/null); then
        echo "/tmp/showdial-e2e-8080.net$inode.lock"
    else
        echo /tmp/showdial-e2e-8080.lock
    fi
}
