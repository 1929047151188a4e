// The old Bash page: one-off commands moved to the terminal drawer.
export function BashNotice() {
  return (
    <section class="chat-canvas bash-notice" data-page-view="bash">
      <p>Bash 已迁移到底部终端抽屉。点击顶部工作区按钮右侧的终端图标即可展开真实交互式 Bash。</p>
    </section>
  );
}
