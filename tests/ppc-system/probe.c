/* What the kernel shows the programs, one "probe: name: value" line each, for the
 * calls whose answers a user-mode emulator makes up itself: /proc of another
 * process, signalfd's siginfo, System V attachment, renameat2's exchange on each
 * folder given, pidfd. make test-ppc-system runs it under qemu-ppc and on the
 * booted kernel and shows both.
 *
 *   probe [folder...]   (folders that do not exist are left out) */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

/* Resolves argv[0] and compares it with /proc/self/exe, then does the same for a forked child that
   waits in pause(), so its /proc entries stay readable until the SIGKILL at the end. When the
   paths differ, the line shows the link text itself instead of "no". */
static void probe_proc(const char* self) {
  char exe[PATH_MAX] = "";
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  /* readlink does not add a terminator and returns -1 on failure; n > 0 decides where the
     terminator goes, so an error leaves an empty string. The read is one byte short of the buffer,
     so the terminator always fits. */
  exe[n > 0 ? n : 0] = 0;
  char own[PATH_MAX];
  printf("probe: /proc/self/exe is this program: %s\n",
         realpath(self, own) && strcmp(own, exe) == 0 ? "yes" : exe);

  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  char path[64], target[PATH_MAX] = "";
  snprintf(path, sizeof path, "/proc/%d/exe", (int)child);
  n = readlink(path, target, sizeof target - 1);
  target[n > 0 ? n : 0] = 0;
  printf("probe: /proc/CHILD/exe is this program: %s\n",
         realpath(self, own) && strcmp(own, target) == 0 ? "yes" : target);

  snprintf(path, sizeof path, "/proc/%d/stat", (int)child);
  char stat[1024] = "";
  FILE* f = fopen(path, "re");
  if (f) {
    if (!fgets(stat, sizeof stat, f)) stat[0] = 0;
    fclose(f);
  }
  /* The name in parentheses and, as field 22, the start time. */
  char* open_paren = strchr(stat, '(');
  /* The last ')' ends the name because the name itself may hold ')'. For example, "123 (a) b) S 1
     ..." gives the name "a) b". */
  char* close_paren = strrchr(stat, ')');
  char comm[64] = "?";
  unsigned long long start = 0;
  if (open_paren && close_paren) {
    snprintf(comm, sizeof comm, "%.*s", (int)(close_paren - open_paren - 1), open_paren + 1);
    /* rest starts at the first character of field 3. The step for field k moves to the space
       before field k+1, so after the step for field 21, rest + 1 is field 22. If a field is
       missing, strchr gives NULL and start stays 0. */
    char* rest = close_paren + 2;
    for (int field = 3; field < 22 && rest; field++) rest = strchr(rest + 1, ' ');
    if (rest) start = strtoull(rest + 1, NULL, 10);
  }
  printf("probe: /proc/CHILD/stat name: %s\n", comm);
  /* Only whether a nonzero start time was read is printed, not the value. */
  printf("probe: /proc/CHILD/stat start time set: %s\n", start > 0 ? "yes" : "no");
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
}

/* Both signals are blocked before signalfd is created, so they stay pending and are read from the
   descriptor rather than handled. The mask is undone at the end. The first read takes the queued
   SIGUSR1, and the second takes the SIGCHLD of a child that exits with 7. */
static void probe_signalfd(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGCHLD);
  sigprocmask(SIG_BLOCK, &set, NULL);
  const int fd = signalfd(-1, &set, SFD_CLOEXEC);
  if (fd < 0) {
    printf("probe: signalfd: %s\n", strerror(errno));
    return;
  }
  union sigval value = {.sival_int = 0x12345678};
  /* Queuing to itself gives si_code SI_QUEUE and carries the integer, which the check below
     compares. */
  sigqueue(getpid(), SIGUSR1, value);
  struct signalfd_siginfo info;
  ssize_t n = read(fd, &info, sizeof info);
  printf("probe: signalfd siginfo size: %zd\n", n);
  printf("probe: signalfd SIGUSR1 signo/pid/code/value right: %s\n",
         n == sizeof info && info.ssi_signo == SIGUSR1 && info.ssi_pid == (uint32_t)getpid() &&
                 info.ssi_code == SI_QUEUE && info.ssi_int == 0x12345678
             ? "yes"
             : "no");
  const pid_t child = fork();
  if (child == 0) _exit(7);
  /* Blocks until the child's SIGCHLD is pending. The child is reaped only after this read. */
  n = read(fd, &info, sizeof info);
  printf("probe: signalfd SIGCHLD pid/status right: %s\n",
         n == sizeof info && info.ssi_signo == SIGCHLD && info.ssi_pid == (uint32_t)child && info.ssi_status == 7 &&
                 info.ssi_code == CLD_EXITED
             ? "yes"
             : "no");
  waitpid(child, NULL, 0);
  close(fd);
  sigprocmask(SIG_UNBLOCK, &set, NULL);
}

/* Attaches one 10000-byte segment twice, once writable and once read-only, and reports whether a
   write shows through the other attachment and whether both addresses are SHMLBA multiples.
   Without SHM_RND, an address one byte past an attachment is refused, so that line prints the
   error text or "attached". */
static void probe_sysv(void) {
  const int id = shmget(IPC_PRIVATE, 10000, IPC_CREAT | 0600);
  if (id < 0) {
    printf("probe: shmget: %s\n", strerror(errno));
    return;
  }
  char* a = shmat(id, NULL, 0);
  char* b = shmat(id, NULL, SHM_RDONLY);
  if (a == (void*)-1 || b == (void*)-1) {
    printf("probe: shmat: %s\n", strerror(errno));
  } else {
    /* Byte 9999 is the segment's last byte, so the check covers its end and not only its first
       page. */
    a[9999] = 42;
    printf("probe: shmat two attachments see one segment: %s\n", b[9999] == 42 ? "yes" : "no");
    printf("probe: shmat address aligned to SHMLBA: %s\n",
           ((uintptr_t)a % SHMLBA == 0 && (uintptr_t)b % SHMLBA == 0) ? "yes" : "no");
    struct shmid_ds ds;
    shmctl(id, IPC_STAT, &ds);
    printf("probe: shmctl IPC_STAT size/attachments/creator: %zu/%lu/%s\n", ds.shm_segsz,
           (unsigned long)ds.shm_nattch, ds.shm_cpid == getpid() ? "this process" : "other");
    errno = 0;
    void* odd = shmat(id, a + 1, 0);
    printf("probe: shmat at an unaligned address: %s\n", odd == (void*)-1 ? strerror(errno) : "attached");
    shmdt(a);
    shmdt(b);
  }
  shmctl(id, IPC_RMID, NULL);

  /* Sets the two semaphores to 1 and 5 and then takes 2 from the second, so GETVAL prints 5 - 2 =
     3. */
  const int sem = semget(IPC_PRIVATE, 2, IPC_CREAT | 0600);
  unsigned short values[2] = {1, 5};
  union {
    int val;
    unsigned short* array;
  } arg = {.array = values};
  semctl(sem, 0, SETALL, arg);
  struct sembuf down = {.sem_num = 1, .sem_op = -2, .sem_flg = SEM_UNDO};
  semop(sem, &down, 1);
  printf("probe: semop/semctl GETVAL: %d\n", semctl(sem, 1, GETVAL));
  semctl(sem, 0, IPC_RMID);
}

/* Writes "a" to probe-a and "b" to probe-b, swaps them with RENAME_EXCHANGE, and reads probe-a
   back; "b" means the names were swapped. errno is saved at once because fopen and fgets may
   change it. */
static void probe_rename(const char* folder) {
  struct stat st;
  if (stat(folder, &st) != 0) return;
  char a[PATH_MAX], b[PATH_MAX];
  snprintf(a, sizeof a, "%s/probe-a", folder);
  snprintf(b, sizeof b, "%s/probe-b", folder);
  FILE* f = fopen(a, "we");
  if (f) fputs("a", f), fclose(f);
  f = fopen(b, "we");
  if (f) fputs("b", f), fclose(f);
  const long r = syscall(SYS_renameat2, AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
  const int error = errno;
  /* One character plus the terminator is enough to tell "a" from "b". */
  char text[2] = "";
  f = fopen(a, "re");
  if (f) {
    if (!fgets(text, sizeof text, f)) text[0] = 0;
    fclose(f);
  }
  printf("probe: renameat2 RENAME_EXCHANGE in %s: %s\n", folder,
         r == 0 ? (strcmp(text, "b") == 0 ? "exchanged" : "answered 0 but did not exchange") : strerror(error));
  unlink(a);
  unlink(b);
}

/* Kills a paused child through its pidfd and polls the descriptor for up to 10 seconds, waiting
   for it to become readable. If pidfd_open fails, plain kill ends the child so that waitpid
   returns. */
static void probe_pidfd(void) {
  const pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  const long fd = syscall(SYS_pidfd_open, child, 0);
  if (fd < 0) {
    printf("probe: pidfd_open: %s\n", strerror(errno));
    kill(child, SIGKILL);
  } else {
    const long sent = syscall(SYS_pidfd_send_signal, (int)fd, SIGKILL, NULL, 0);
    printf("probe: pidfd_send_signal: %s\n", sent == 0 ? "sent" : strerror(errno));
    struct pollfd p = {.fd = (int)fd, .events = POLLIN};
    printf("probe: pidfd readable when the process ends: %s\n", poll(&p, 1, 10000) == 1 ? "yes" : "no");
    close((int)fd);
  }
  waitpid(child, NULL, 0);
}

int main(int argc, char** argv) {
  /* With each line ending in a newline and line buffering, nothing is left unflushed when the
     probes fork, so children cannot print it a second time. */
  setvbuf(stdout, NULL, _IOLBF, 0);
  printf("probe: time_t bits: %zu\n", sizeof(time_t) * 8);
  probe_proc(argv[0]);
  probe_signalfd();
  probe_sysv();
  for (int i = 1; i < argc; i++) probe_rename(argv[i]);
  probe_pidfd();
  return 0;
}
