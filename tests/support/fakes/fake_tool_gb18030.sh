#!/bin/sh
# Fake tool: writes text in GB18030 (a Chinese-language system's local code page) on both
# streams, as a tool built for such a system would, then fails.
printf '\325\375\324\332\264\246\300\355\n'          # 正在处理
printf '\264\355\316\363\243\272\316\304\274\376\n' >&2  # 错误：文件
exit 1
