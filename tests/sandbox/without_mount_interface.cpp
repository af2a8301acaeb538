// Runs a command as on a kernel without the mount interface of Linux 5.12 (or under a container
// runtime's filter that refuses it): fsopen, fsconfig, fsmount, open_tree, move_mount and
// mount_setattr fail with "Function not implemented" for it and everything it starts.
//   without_mount_interface COMMAND [ARGUMENTS...]
#include <cerrno>
#include <cstddef>
#include <cstdio>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: without_mount_interface COMMAND [ARGUMENTS...]\n", stderr);
        return 2;
    }
    const unsigned refused[] = {SYS_fsopen, SYS_fsconfig, SYS_fsmount, SYS_open_tree, SYS_move_mount, SYS_mount_setattr};
    constexpr unsigned kCount = sizeof refused / sizeof refused[0];
    sock_filter code[3 + kCount + 2];
    unsigned at = 0;
    code[at++] = BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr));
    for (unsigned i = 0; i < kCount; ++i)
        code[at++] = BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, refused[i], static_cast<unsigned char>(kCount - i), 0);
    code[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    code[at++] = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS);
    sock_fprog program{static_cast<unsigned short>(at), code};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        std::perror("without_mount_interface");
        return 126;
    }
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
