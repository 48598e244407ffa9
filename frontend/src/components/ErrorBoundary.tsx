import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';
import { failureText } from '../lib/message';
import { btnSecondary } from './ui';

interface Props {
  /** Names the guarded area of the page in the log line. */
  name: string;
  children?: ReactNode;
}

interface State {
  error: unknown;
  failed: boolean;
  attempt: number;
}

/**
 * Keeps a render fault inside one area of the page: that area shows the fault and a retry, the menu and
 * the other areas stay. The cause goes to the console log.
 */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, failed: false, attempt: 0 };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`render fault in ${this.props.name}`, error, info.componentStack);
  }

  private retry = () => this.setState((s) => ({ error: null, failed: false, attempt: s.attempt + 1 }));

  render() {
    if (this.state.failed) {
      return (
        <div role="alert" className="flex flex-wrap items-center gap-3 rounded-md border border-destructive/40 p-3 text-sm" data-testid="render-fault">
          <p className="min-w-0 flex-1 break-words text-destructive">{failureText(this.state.error, '这部分显示出错：')}</p>
          <button type="button" className={btnSecondary} onClick={this.retry}>
            重试
          </button>
        </div>
      );
    }
    // A retry mounts the area afresh, so state that made it fail is gone.
    return <Fragment key={this.state.attempt}>{this.props.children}</Fragment>;
  }
}
