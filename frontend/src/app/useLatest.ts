// The latest value as a ref, for callbacks that outlive the render they were made in (a request
// that answers after the address changed must see the new address).
import { useRef } from 'react';

export function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}
