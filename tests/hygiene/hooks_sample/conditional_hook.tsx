// Faults the hooks rules name: a hook called only on some renders, and an effect that reads a prop
// it does not list.
import { useEffect, useState } from 'preact/hooks';

export function Sample({ open, title }: { open: boolean; title: string }) {
  if (open) {
    const [count] = useState(0);
    document.title = String(count);
  }
  useEffect(() => {
    document.title = title;
  }, []);
  return <p>{title}</p>;
}
